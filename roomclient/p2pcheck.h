// The check for running peer-to-peer download and streaming programs, made once before the room
// window is built; its outcome never stops the start.
#pragma once

void CheckConflictingPrograms();

// The relay service's main object and process entry.
#pragma once

int RunRelayService();

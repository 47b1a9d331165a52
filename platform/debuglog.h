// Diagnostic output: standard error, only when KATO_DEBUG is set in the environment.
#pragma once

bool DebugEnabled();
void DebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

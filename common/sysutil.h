// Small system routines shared by the programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Socket library start-up; nothing to do on POSIX. Returns 0.
int StartSockets();
// Dotted IPv4 text or host name to an address in network order; INADDR_NONE when neither works.
uint32_t ResolveHost(const char* host);
// Waits until the socket is readable (read set) or writable; 1 ready, 0 timed out, <0 error.
int WaitSocket(int fd, bool read, int seconds);
void SleepMicros(uint32_t micros);
// Monotonic milliseconds, wrapping at 2^32; callers compare differences.
uint32_t NowMillis();
// Each byte as two upper-case hex digits plus a NUL; returns 2 x count (0 for count <= 0).
int HexEncode(const void* src, int count, char* out);
std::string HexString(const void* src, size_t count);
// Skips leading blanks and tabs, cuts trailing ones; returns the first remaining character.
char* TrimBlanks(char* text);
// One line by fgets without its trailing CR/LF; its length, 0 at end of file or on error.
int ReadLine(char* buffer, int size, FILE* file);
bool IsDirectory(const std::string& path);
bool FileExists(const std::string& path);
// Creates every folder along the path (either separator); errors are ignored.
void MakeDirs(const std::string& path);
uint64_t FileSize(const std::string& path);
// The program's folder with its trailing separator; empty when it cannot be read.
std::string ModuleDir();

// Threads: a started thread is owned by its handle; it ends by returning from its routine.
using ThreadHandle = std::unique_ptr<std::thread>;
ThreadHandle SpawnThread(std::function<void()> routine);
// Waits for the thread without limit and releases the handle; false for an empty handle.
bool JoinThread(ThreadHandle& handle);

// The room client's launch text: pairs key=value joined by '&', optionally wrapped in double
// quotes and with a '?' before the first pair; values are taken byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/fingerprint.h"
#include "proto/locallink.h"

// A looked-up value holds at most 127 characters plus its NUL.
constexpr int kLaunchValueSize = 128;
// Keys longer than this are never found.
constexpr int kLaunchMaxKeyLength = 20;
// A meeting key fills the login's key field, so its text has at most two digits a byte.
constexpr int kLaunchMaxKeyIdLength = 2 * static_cast<int>(proto::kMeetingKeySize);
constexpr int kLaunchMaxViewPage = 4;

// What the launch text sets for the room window. Keys that are absent leave their field as it
// was, so a default-constructed record holds the defaults.
struct LaunchParams {
    uint32_t userId = 0;  // 0: the window opens without a login
    uint32_t roomId = 0;
    int64_t timestamp = 0;
    std::string keyId;  // upper-case hexadecimal meeting key
    std::string subject;
    int32_t viewPage = 0;  // 0 to 4
    std::string appName;   // window title; empty means the "kpc_win_title" text
    int32_t langId = -1;   // 0 to 2, or -1 when not given or outside 0 to 2
    uint32_t server = 0;   // IPv4 in network order; 0 absent, 255.255.255.255 unresolvable
    int32_t port = 0;      // sent as 16 bits at login
    int32_t transMode = 0;
};

// Copies the value of key from text into out (NUL-terminated) and returns the number of
// characters copied (0 to 127). 0 also when the key is missing, longer than 20 characters,
// or its value is empty; a value stops at '&', a double quote or the end of the text, and is
// cut at 127 characters. A key counts only at the start of the text or after '&', '?' or a
// double quote.
int GetLaunchParam(const char* key, char (&out)[kLaunchValueSize], const char* text);
// The same into a buffer of out_size characters (at most out_size - 1 value characters and a
// NUL), for callers whose values may be longer than the room client's.
int GetLaunchParam(const char* key, char* out, size_t out_size, const char* text);

// Reads userid, roomid, timestamp, keyid, subject, viewpage, appname, langid, server, port and
// transmode into params (apptype is read apart, see LaunchAppType). A viewpage outside 0 to 4
// gives 0; a langid in 0 to 2 also becomes the process-wide language index, any other langid
// is treated as absent. The server name may be resolved through DNS, which can block.
void ReadLaunchParams(const char* text, LaunchParams& params);

// The apptype value (C atoi of its text); 0 when missing.
int32_t LaunchAppType(const char* text);

// Decodes pairs of hexadecimal digits ("0"-"9", "A"-"F"; any other character counts as 0)
// from the first length characters of text into out, writing at most out_size bytes; an odd
// length decodes its last digit as the high half of a final byte. Returns the bytes written.
int HexToBytes(uint8_t* out, size_t out_size, const char* text, int length);

// The fingerprint's bytes as 40 upper-case hexadecimal digits plus a NUL; returns 40.
int FingerprintToHex(const uint8_t* bytes, char (&out)[kFingerprintHexSize + 1]);

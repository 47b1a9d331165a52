// The document converter: documents and pictures become document movies (proto/swfmovie.h)
// that the room shows page by page. Office documents go through an office suite run headless
// to PDF; PDF pages are rendered with poppler; pictures are decoded with Qt.
//
// Every conversion may be called on any thread but the user-interface thread (it blocks for as
// long as the office program runs, never past its time limit).
#pragma once

#include <string>

// What a file name's extension needs from the machine (the results of CheckDocAppExist).
inline constexpr int kDocUnknownKind = -1;       // not a known kind: the converter still tries
inline constexpr int kDocAppPresent = 0;         // convertible here (pictures need nothing)
inline constexpr int kDocNeedsWordProcessor = 1;
inline constexpr int kDocNeedsSpreadsheet = 2;
inline constexpr int kDocNeedsPresentation = 3;
inline constexpr int kDocNeedsPdfReader = 4;

// The office suite on this machine and which of its programs are installed.
struct OfficeSuite {
    std::string program;  // the headless-capable launcher; empty when there is none
    bool writer = false, calc = false, impress = false;
};
// Looks for the launcher on PATH (then in its usual folder) and its installed programs.
OfficeSuite FindOfficeSuite();

// By the file name's extension (case does not matter): 1 to 4 when the program the document
// needs is missing, 0 when it can be converted, -1 for a kind the converter does not know.
int CheckDocAppExist(const std::string& file_name);
int CheckDocAppExist(const std::string& file_name, const OfficeSuite& office);

enum class ConvertStatus {
    kOk,
    kUnreadable,     // missing, empty, too large, or not a document any path understands
    kNoApplication,  // an office document and no office program for it
    kOfficeFailed,   // the office program ended without a PDF
    kTimedOut,       // the office program was ended at the time limit
    kBadPdf,         // a PDF that cannot be opened or rendered (locked, damaged)
    kTooLarge,       // more pages than a movie holds
    kWriteFailed,    // the movie could not be written at the destination
};

struct ConvertOptions {
    OfficeSuite office = FindOfficeSuite();
    int time_limit_ms = 180000;  // for the office program's run
    double dpi = 144;            // page pictures: two pixels per point
    int threads = 0;             // page renderers; 0: up to 4, by the machine
};

// Converts `source` into a movie at `dest` (written under a temporary name beside it and
// renamed into place). Nothing is left at `dest` or in the temporary folders unless kOk.
ConvertStatus ConvertDocument(const std::string& source, const std::string& dest,
                              const ConvertOptions& options = ConvertOptions());

// The converter's entry as the room client calls it: non-zero exactly when the movie is at
// `dest`. `cc_folder` (the converter's folder) holds nothing the conversion needs; the office
// program always runs without a window, whatever `in_background` says.
int ConvertFileToSwf(const std::string& cc_folder, const std::string& source,
                     const std::string& dest, int in_background);

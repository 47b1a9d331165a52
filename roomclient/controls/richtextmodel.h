// What the chat rich edit decides without a window: the face picture files, the context
// menu's items and their enabling, the scrolling after an append, the links in a text and
// the default chat font of the system language.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The picture file of face n in the faces folder: "<folder>/NN.gif", NN at least two digits.
std::string FacePicturePath(std::string_view folder, int face);

// Context menu command ids.
enum EditMenuId : int {
    kEditUndo = 101,
    kEditCut = 102,
    kEditCopy = 103,
    kEditPaste = 104,
    kEditDelete = 105,
    kEditSelectAll = 106,
    kEditFont = 107,
};

struct EditMenuState {
    bool can_undo = false;
    bool read_only = false;
    bool has_selection = false;
    bool can_paste = false;
    bool clear_all = true;  // delete empties a read-only box
    bool font_item = true;  // the menu ends with a separator and the font item
};

struct EditMenuEntry {
    int id = 0;               // 0: a separator
    const char* key = nullptr;  // language key of the text
    bool enabled = false;
};

// The items top to bottom: 101, separator, 102 to 105, separator, 106, and with the font item
// a separator and 107.
std::vector<EditMenuEntry> EditMenuEntries(const EditMenuState& state);

// The lines to scroll after an append with the new-text flag, so that the last lines show.
inline int AppendScrollLines(int line_count, int first_visible) {
    return line_count - first_visible - 2;
}

// A link found in a text, in UTF-16 units, and the address it opens.
struct LinkSpan {
    size_t start = 0;
    size_t length = 0;
    std::u16string href;  // "www." links get "http://" in front
};
// Links begin with http://, https://, ftp://, mailto:, file: or www. (any case) at the start
// of a word and run to the next blank, control character or character outside ASCII;
// trailing punctuation stays outside.
std::vector<LinkSpan> FindLinks(std::u16string_view text);

// True for the Chinese (PRC) locale ("zh_CN.UTF-8", "zh-CN", "zh_Hans_CN"), not Singapore's.
bool IsPrcLocale(std::string_view locale);

// The default chat font of a system language: "宋体" (character set 134, pitch and family 2)
// for Chinese (PRC), else "Fixedsys" (character set 0, pitch and family 34).
struct ChatFontFace {
    const char* face;  // UTF-8
    int charset;
    int pitch_and_family;
};
ChatFontFace DefaultChatFontFace(bool prc);

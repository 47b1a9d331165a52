/*
 * Pure functions that turn plain values into the decisions a chat box needs, with no widget and no
 * state kept between calls. The menu builder maps a snapshot of flags to rows, so its result is
 * only as current as that snapshot. The link finder makes one pass from left to right, using the
 * small character tests in the unnamed namespace to decide where a link may start, how far it runs
 * and what is trimmed from its end.
 */
#include "roomclient/controls/richtextmodel.h"

#include <cstdio>

#include "common/phrasebank.h"
#include "platform/syslang.h"

// Face 7 gives "07.gif" and face 123 gives "123.gif"; two digits is a minimum width, not a limit.
// The longest int still fits the buffer.
std::string FacePicturePath(std::string_view folder, int face) {
    char name[32];
    std::snprintf(name, sizeof name, "%02d.gif", face);
    std::string path(folder);
    path += '/';
    path += name;
    return path;
}

std::vector<EditMenuEntry> EditMenuEntries(const EditMenuState& s) {
    const bool cut = s.has_selection && !s.read_only;
    // In a read-only box clear_all alone decides, even with nothing selected; in an editable box
    // delete needs a selection, as cut does.
    const bool del = s.read_only ? s.clear_all : cut;
    std::vector<EditMenuEntry> items = {
        {kEditUndo, LangKey("kpc_msg_60"), s.can_undo && !s.read_only},
        {0, nullptr, false},
        {kEditCut, LangKey("kpc_msg_61"), cut},
        {kEditCopy, LangKey("kpc_msg_62"), s.has_selection},
        {kEditPaste, LangKey("kpc_msg_63"), s.can_paste && !s.read_only},
        {kEditDelete, LangKey("kpc_msg_64"), del},
        {0, nullptr, false},
        {kEditSelectAll, LangKey("kpc_msg_65"), true},
    };
    if (s.font_item) {
        items.push_back({0, nullptr, false});
        items.push_back({kEditFont, LangKey("kpc_msg_66"), true});
    }
    return items;
}

namespace {

char16_t Lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The prefix must be lower case already, since only the text is folded. at must not exceed the
// text's size, or the subtraction wraps.
bool StartsWithNoCase(std::u16string_view text, size_t at, std::u16string_view prefix) {
    if (prefix.size() > text.size() - at) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[at + i]) != prefix[i]) return false;
    return true;
}

bool WordChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'.' || c == u'/' || c == u'@' || c == u'-';
}

bool LinkChar(char16_t c) {
    return c > 0x20 && c < 0x7F && c != u'<' && c != u'>' && c != u'"';
}

bool TrailingPunctuation(char16_t c) {
    return c == u'.' || c == u',' || c == u';' || c == u':' || c == u'!' || c == u'?' ||
           c == u'\'' || c == u')' || c == u']' || c == u'}';
}

}  // namespace

std::vector<LinkSpan> FindLinks(std::u16string_view text) {
    static constexpr std::u16string_view kPrefixes[] = {u"http://", u"https://", u"ftp://",
                                                        u"mailto:", u"file:",    u"www."};
    std::vector<LinkSpan> links;
    size_t i = 0;
    while (i < text.size()) {
        // A prefix right after a word character is part of a longer word, so "awww.b.com" gives no
        // link.
        if (i > 0 && WordChar(text[i - 1])) {
            ++i;
            continue;
        }
        std::u16string_view prefix;
        for (std::u16string_view p : kPrefixes)
            if (StartsWithNoCase(text, i, p)) {
                prefix = p;
                break;
            }
        if (prefix.empty()) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && LinkChar(text[end])) ++end;
        while (end > i + prefix.size() && TrailingPunctuation(text[end - 1])) --end;
        if (end <= i + prefix.size()) {
            i = end > i ? end : i + 1;
            continue;
        }
        LinkSpan link;
        link.start = i;
        link.length = end - i;
        if (prefix == u"www.") link.href = u"http://";
        link.href.append(text.substr(i, end - i));
        links.push_back(std::move(link));
        i = end;
    }
    return links;
}

bool IsPrcLocale(std::string_view locale) { return LocaleLanguageTerritory(locale) == "zh_CN"; }

// The face names are string literals, so the returned pointers stay valid for the whole run.
ChatFontFace DefaultChatFontFace(bool prc) {
    if (prc) return {"宋体", 134, 2};
    return {"Fixedsys", 0, 34};
}

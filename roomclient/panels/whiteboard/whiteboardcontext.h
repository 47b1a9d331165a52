// What the whiteboard's widgets take from the room window: colours, the skin, texts.
#pragma once

#include <functional>
#include <string>

#include "roomclient/room/roomparts.h"
#include "roomclient/roomsettings.h"
#include "roomclient/skin/colortext.h"

class ImageCache;
class SkinTexts;

struct WhiteboardContext {
    ColorRef board_colour = MakeColorRef(0xEB, 0xEB, 0xEB);  // boardcolor of ui/cfg.txt
    ColorRef tool_colour = MakeColorRef(0xD6, 0xD6, 0xD6);   // toolcolor of ui/cfg.txt
    // The skin folder (the program directory's ui) that holds wboard.txt.
    std::string skin_folder;
    // Null: the process-wide picture cache and tooltip texts.
    const ImageCache* cache = nullptr;
    const SkinTexts* skin_texts = nullptr;
    // The system's default locale is Chinese (PRC): texts default to that face.
    bool chinese_prc = false;
    // A language text (UTF-8) in the current language; none answers with the key.
    std::function<std::string(const char* key)> text;

    std::string Text(const char* key) const { return text ? text(key) : std::string(key); }
};

// What the room window's context gives the whiteboard.
inline WhiteboardContext BoardContextOf(const RoomContext& room) {
    WhiteboardContext c;
    if (room.colours) {
        c.board_colour = room.colours->boardcolor;
        c.tool_colour = room.colours->toolcolor;
    }
    c.skin_folder = room.skin_folder;
    c.cache = room.pictures;
    c.skin_texts = room.skin_texts;
    c.chinese_prc = room.chinese_prc;
    c.text = room.text;
    return c;
}

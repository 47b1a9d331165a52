// Drawing the whiteboard's shapes. Shared by the board's window and by anything that renders
// a board offscreen, so that every board draws a list of shapes the same way.
#pragma once

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <string>
#include <vector>

#include "roomclient/panels/whiteboard/whiteboardmodel.h"
#include "roomclient/skin/colortext.h"

class QPainter;

// A font whose character cell (ascent and descent) is `size` pixels high, or as close below
// as the face allows; bold, italic and underline from the style bits.
QFont MakeBoardFont(const std::string& face, int32_t size, uint32_t style);

void DrawBoardLine(QPainter& p, ColorRef colour, int32_t width, QPoint from, QPoint to);
// The outline as four lines; nothing is filled.
void DrawBoardRect(QPainter& p, ColorRef colour, int32_t width, QPoint corner, QPoint other);
void DrawBoardEllipse(QPainter& p, ColorRef colour, int32_t width, int32_t radius, QPoint centre);
// The text with its top-left corner at the point, on a transparent background.
void DrawBoardText(QPainter& p, uint32_t style, const std::string& face, QPoint at,
                   ColorRef colour, int32_t size, const std::string& text);

void DrawShape(QPainter& p, const ShapeRecord& shape);
// The board's colour, then every shape from the oldest to the newest.
void DrawBoard(QPainter& p, const QSize& size, ColorRef background,
               const std::vector<ShapeRecord>& shapes);
QImage RenderBoard(const QSize& size, ColorRef background, const std::vector<ShapeRecord>& shapes);

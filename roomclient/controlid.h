// Control ids of the panels' child widgets: the numbers by which the layout files and the
// panels name their controls.
#pragma once

class QWidget;

// Every panel gives each of its controls its id with this call when it builds them.
void SetControlId(QWidget* control, int id);
// The control's id, 0 when it has none.
int ControlId(const QWidget* control);
// The first descendant of owner that carries the id, or null.
QWidget* FindControl(QWidget* owner, int id);

// One QApplication for every test of the program that needs widgets or fonts, and a wait that
// keeps handling its events.
#pragma once

#include <functional>

class QApplication;

// Created on first use (offscreen unless QT_QPA_PLATFORM says otherwise), kept to the end.
QApplication& TestApp();

// Handles the application's events until done() holds; false when it still does not after
// timeout_ms.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeout_ms = 20000);

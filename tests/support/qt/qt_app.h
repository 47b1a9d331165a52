// One QApplication for every test of the program that needs widgets or fonts.
#pragma once

class QApplication;

// Created on first use (offscreen unless QT_QPA_PLATFORM says otherwise), kept to the end.
QApplication& TestApp();

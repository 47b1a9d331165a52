// The gui tests share the room client tests' application helper.
#include "roomclient/support/qt_app.cpp"

#include "roomclient/p2pcheck.h"

// The scan of running programs and the dialog that offers to end them come with their own
// change; until then the start goes on at once.
void CheckConflictingPrograms() {}

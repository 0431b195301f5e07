// The key plug-in the hardware-key library opens for one kind of key; it
// tells which kind it serves.
#include "siblings/common/StandinFrame.h"

STANDIN_EXPORT const char* TUVREL_SKF_Colour(void) { return TUVREL_COLOUR; }

#include "uefi/graphics.h"

// Until the stub sets graphics modes, a "video" request is accepted and
// nothing is recorded.
void parse_video_option(const char*) {}

// The graphics component of the stub.
#pragma once

// Records what a "video=efifb:" option asks for; given the text after
// "efifb:".
void parse_video_option(const char* text);

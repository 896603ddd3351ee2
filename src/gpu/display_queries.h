#pragma once

// sceDisplay's queries: the frame buffer and mode chosen, the frame and line counts
// of the run loop's video timing (286 lines of 19425 cycles a frame: 59.94 frames a
// second at 333 MHz), and the settings a program may make that change nothing here.

void install_display_query_handlers();

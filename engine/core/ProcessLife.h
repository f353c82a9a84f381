// Process-wide set-up and tear-down shared by every engine program.
#pragma once

// Before the engine is built: writing to a closed pipe becomes an error to
// handle, not a signal that ends the process.
void orvProcessSetUp();

// At the end, in this order: plug-in libraries, the audio controller, the
// table-parameter lists, the MP3 decoder, the URL cache's downloaded files.
void orvProcessTearDown();

#pragma once

#include <cstdint>

#include <wx/string.h>

// A row's state. It travels as this value from the engine's outcome to the row, the
// kept list and every decision; its word is made only where it is drawn.
enum class ItemState : std::uint8_t { Ready, Error, Uploading, Uploaded, Failed, Aborted };

// The word the list shows for a state ("Ready", "Error", ...), from the one table of
// them, in the user's language: a word to draw, never to store or compare (the kept
// list stores codes of its own).
const wxString& StateWord(ItemState state);

#pragma once

// A text the window shows: marked here for the translators' template, and put in the
// user's language where it is shown (the log's lines translate the reasons they
// carry). This layer has no toolkit, so it only marks.
#define SHOWN_TEXT(text) text

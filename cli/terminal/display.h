// The status pane on the terminal. On a terminal the ten lines are drawn in
// place and redrawn where they changed; otherwise every appended line is
// printed once, in order, and a replaced line only when its text (its
// percentage) changed, so that the output reads well in a log.
#pragma once
#include <string>

#include "pane/status_pane.h"

void StartDisplay(bool inPlace);
bool DisplayInPlace();

// In place: draws the pane's rows that differ from what is shown.
void DisplayPane(const StatusPaneStore& pane);
// Log: one write to the pane (text null for a clear).
void DisplayPaneWrite(const char* text, bool replaced);
// Log: the writes that arrived together are handled; a replaced text among
// them is printed now.
void DisplayEndOfBatch();

// A message box's text as a block under its caption.
void DisplayBlock(const char* caption, const char* text);
// The question with its default, and later the answer given.
void DisplayQuestion(const char* text);
void DisplayAnswer(bool yes);
// The question was cut short (the program is ending).
void DisplayQuestionAbandoned();

// The terminal changed its size, or came back after a stop: draw everything.
void DisplayRedrawAll();
// Leaves the cursor below what was shown.
void FinishDisplay();

// A pane text as one row of the terminal: control characters (the line
// breaks some texts carry) become blanks, bytes outside ASCII '?'.
void VisibleText(const char* text, char* out, int columns);

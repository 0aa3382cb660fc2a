// A shipping run's rounds: the files the sources name followed by their
// identity, and what is new in them shipped, each round one transaction.
#pragma once
#include <cstddef>

#include "linebase/line_error.h"
#include "ship/shipping.h"

// A round (one transaction) takes the new lines of at most this many files,
// so that the files open and the bytes held stay bounded however many files
// have grown; the next round takes the next files.
constexpr size_t MaxRoundFiles = 32;

// Brings the set of files in line with what the sources name now.
void FollowSources(Shipping* s);
// Ships what is new in every file; a failure when the database went away
// or refused the rows.
LineError ShipFiles(Shipping* s);
// Forgets the files no source names any more.
void DropRetired(Shipping* s);

// SPDX-License-Identifier: GPL-3.0-or-later
// The volume label as it goes on the card: checked, then in the OEM code page that FAT uses for names.
#pragma once

#include "job/FailureReason.h"
#include "platform/CString.h"

// Checks text and puts its OEM code-page form (437 under an English UI, 936 under a Chinese one)
// into field's 11 bytes, zero-filled behind a shorter label and cut after the last whole character
// that fits. Letters beyond ASCII go in upper case (the root entry must hold them so). A label of blanks only is no label: *none is set and field is left alone. A character
// FAT forbids in a label (* ? / \ | . , ; : + = [ ] < > " and control characters) or one the code
// page cannot hold fails with *reason naming it. Returns 1 when the label can be used.
int LabelToOem(const CString& text, char* field, bool* none, CFailureReason* reason);

// The label as exFAT keeps it: its first 11 UTF-16 units (never half of a surrogate pair), zero
// after them, in field's 12 units. A label of blanks only is no label (*none). A character exFAT
// forbids in names (" * / : < > ? \ | and control characters) fails with *reason naming it.
// Returns 1 when the label can be used.
int LabelToUtf16(const CString& text, char16_t* field, bool* none, CFailureReason* reason);

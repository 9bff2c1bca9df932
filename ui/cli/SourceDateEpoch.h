// SPDX-License-Identifier: GPL-3.0-or-later
// Reproducible formats: SOURCE_DATE_EPOCH fixes the clock and the identifiers a format writes.
#pragma once

#include <cstdint>

// When SOURCE_DATE_EPOCH holds a number of seconds since 1970 (the convention of reproducible
// builds), points the formatter's clock at it, its local time at UTC, and its random identifiers at
// values derived from it, so that the same options give the same bytes on every run and machine.
// Entries a test has replaced are left alone; without the variable nothing changes.
void InstallSourceDateEpoch();

// The variable's value; 0 when it is unset or not a plain decimal number of seconds.
int SourceDateEpoch(std::int64_t* seconds);

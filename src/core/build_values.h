#pragma once
// Build-time values that differ between checkouts, compiled once in a
// generated source (build/generated/build_values.cpp) so that no widely
// included header changes with them. The values that are the same in every
// checkout are in the generated header tandril/build_config.h.

namespace tandril::build {

// PEM public key that verifies domain statements.
extern const char* const kSignatureKeyPem;

}  // namespace tandril::build

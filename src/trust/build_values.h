#pragma once
// The trust values of a build that differ between checkouts (the key of
// domain statements, the installation's TLS files), compiled once in a
// generated source (build/generated/build_values.cpp) so that no widely
// included header changes with them. The values that are the same in every
// checkout are in the generated header tandril/build_config.h.

namespace tandril::build {

// PEM public key that verifies domain statements.
extern const char* const kSignatureKeyPem;

// The folder of the installation's TLS files; empty: beside the program
// (a development build; the Linux package names its own, so it is here and
// not in the widely included header).
extern const char* const kInstalledTlsDir;
// The name of the installation's CA in browsers' certificate databases,
// shared with the Linux package's maintainer scripts.
extern const char* const kCaNickname;

}  // namespace tandril::build

#pragma once
// The rules the local web API declares: the body of `edit`, the body of
// `status`, and the rule of a request's "Origin" header.

#include "api/rules.h"
#include "api/validators.h"

namespace tandril::api {

// Text, then Url with scheme "https", then BroldaDomain (cau absent, fetch
// yes). Check it with the header's value both as the value and as the
// context's origin.
Rule origin_rule(DomainCheck check);

// {"tokens": a list of at most api_const::MAX_STATUS_TOKENS integers},
// extra members dropped.
Rule status_body_rule();

// "cfs_url": text, Url "https", BroldaDomain (cau no, fetch no: only the
// statement that the origin check of the same request cached);
// "fs_path": text, Length, Path, FileExtension;
// "user": text, trimmed, Length; answers the trimmed text;
// "type": text, upper-cased, equal to "CFS"; answers "CFS";
// "cookies" (optional): any object. Extra members dropped.
Rule edit_body_rule(DomainCheck check);

}  // namespace tandril::api

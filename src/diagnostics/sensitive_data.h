#pragma once
// What an error report must never carry to the error-tracking service:
// access tokens, cookie values and credentials of Authorization headers.
// Log lines are written with those masked already where the code knows it
// handles them, but an error line can quote anything (an exception's text,
// a request body), so every report's texts are scrubbed once more before
// they leave the machine.

#include <string>
#include <string_view>

#include "core/text/json_text.h"

namespace tandril::diagnostics {

// `text` with the values of credential-bearing fields masked: "access_token=",
// "oauth_token=", "refresh_token=", "password=" (also as "name": "value"),
// Authorization/Cookie/Set-Cookie header values in the "Name: value" and
// {'Name': 'value'} forms, "Bearer"/"OAUTH" credentials and a "cookies"
// member of a JSON body.
std::string scrub_secrets(std::string_view text);

// The before-send hook: without personal data the event loses
// "server_name"; in every case each text of the event is scrubbed.
void remove_sensitive_data(Json& event, bool send_default_pii);

}  // namespace tandril::diagnostics

// The token keystore against an in-memory credential store and in-memory
// token rows: round trips, the stored text form, tampering, import of plain
// tokens, and a known answer computed outside Botan.

#include <gtest/gtest.h>

#include <botan/hex.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "memory_credential_store.h"
#include "memory_token_rows.h"
#include "storage/keystore.h"
#include "storage/plain_token.h"
#include "storage/token_cipher.h"
#include "test_support.h"

namespace tandril::storage {
namespace {

constexpr const char* kService = "tandril.localhost";
// The device id is the salt when a device secret is derived, so the fixed results in the
// known-answer tests hold only for exactly this text.
constexpr const char* kDeviceA = "6f1c2a3e-8b4d-4e5f-9a6b-7c8d9e0f1a2b";
constexpr const char* kDeviceB = "0d4e8c1b-2a3f-4b5c-8d6e-9f0a1b2c3d4e";

// The fields are device, user, server address and stored token. An empty token stands for a device
// that has none yet.
TokenRow row(const std::string& device, const std::string& token = "") {
    return {device, "alice", "https://acme.localhost", token};
}

// Gives each test two devices without tokens and an empty credential store, so the first master
// key is made inside the test.
class KeystoreTest : public ::testing::Test {
  protected:
    KeystoreTest() {
        rows.add(row(kDeviceA));
        rows.add(row(kDeviceB));
    }
    // Turns the outcome into text so that a test can compare it in one line. Only KeystoreError is
    // caught; another exception escapes and fails the test.
    std::string error_of(const std::string& device) {
        try {
            keystore.get_access_token(device);
        } catch (const KeystoreError& e) {
            return e.what();
        }
        return "(no error)";
    }

    MemoryCredentialStore store;
    MemoryTokenRows rows;
    // Must stay below the store and the rows: members are built in declaration order, and this one
    // is constructed from both.
    Keystore keystore{store, rows, kService};
};

TEST_F(KeystoreTest, TokenRoundTrips) {
    // Covers a usual token, the shortest one, multi-byte characters and a long text of 5000 bytes.
    for (const std::string& token :
         std::vector<std::string>{"abc-def", "x", "ünïcödé token ✓", std::string(5000, 'k')}) {
        keystore.set_access_token(kDeviceA, token);
        EXPECT_EQ(keystore.get_access_token(kDeviceA), token);
        EXPECT_NE(rows.raw(kDeviceA), token);
    }
}

TEST_F(KeystoreTest, EveryStoreUsesAFreshNonce) {
    keystore.set_access_token(kDeviceA, "same-token");
    const std::string first = rows.raw(kDeviceA);
    keystore.set_access_token(kDeviceA, "same-token");
    const std::string second = rows.raw(kDeviceA);
    EXPECT_NE(first, second);
    // The first 32 characters are the nonce in Base64. Comparing them alone shows that the nonce
    // itself changed, not just the text after it.
    EXPECT_NE(first.substr(0, 32), second.substr(0, 32));
    EXPECT_EQ(keystore.get_access_token(kDeviceA), "same-token");
    // The older text still decrypts, because it carries its own nonce and the key has not changed.
    EXPECT_EQ(keystore.decrypt_for_device(kDeviceA, first), "same-token");
}

TEST_F(KeystoreTest, StoredTextForm) {
    // The empty token is included because encryption accepts it, although a row with an empty
    // token text counts as having none.
    for (const std::string& token :
         std::vector<std::string>{"", "a", "0123456789abcdef", std::string(100, 'z')}) {
        const std::string text = keystore.encrypt_for_device(kDeviceA, token);
        const auto dot = text.find('.');
        // A 24-byte nonce is 32 Base64 characters with no padding, so the dot always sits at index
        // 32. The test stops if it does not, as the body could not be cut out.
        ASSERT_EQ(dot, 32u) << text;
        // For "a" the body holds 1 + 16 = 17 bytes; (17 + 2) / 3 is 6 in whole numbers, so 24
        // characters. For 100 bytes it is 116, then 39 groups and 156 characters.
        const std::string body = text.substr(dot + 1);
        // Base64 with padding of ciphertext (as long as the token) plus a 16-byte tag.
        EXPECT_EQ(body.size(), 4 * ((token.size() + 16 + 2) / 3)) << text;
        EXPECT_EQ(body.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        EXPECT_EQ(keystore.decrypt_for_device(kDeviceA, text), token);
    }
}

TEST_F(KeystoreTest, MasterKeyIsBase64OfThirtyTwoBytesUnderBrolda) {
    keystore.set_access_token(kDeviceA, "abc-def");
    // Nothing created this entry explicitly; storing the first token did.
    const auto entry = store.get(kService, "brolda");
    ASSERT_TRUE(entry);
    // 32 bytes fill ten groups of three and leave two bytes over, so there are eleven groups of
    // four characters, the last ending in a single "=".
    EXPECT_EQ(entry->size(), 44u);
    EXPECT_EQ(entry->back(), '=');
    EXPECT_EQ(store.writes(), 1);
    keystore.set_access_token(kDeviceB, "ghi-jkl");  // a second device reuses the key
    EXPECT_EQ(store.writes(), 1);
}

// Each case changes a valid stored text; every change must be refused.
struct Damage {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    std::string (*apply)(const std::string& text);
};

// Index 32 is the dot and 33 the first body character. "AAAA" decodes to three bytes, fewer than
// the tag needs, and 16 nonce characters decode to 12 bytes. The 11-byte token used below gives 27
// body bytes, or 36 characters without padding, so cutting four leaves valid Base64 that only the
// tag check can refuse.
const Damage kDamages[] = {
    {"ciphertext character",
     [](const std::string& t) {
         std::string s = t;
         // Choosing between A and B guarantees a real change that is still valid Base64, so the
         // refusal must come from authentication and not from decoding.
         s[33] = s[33] == 'A' ? 'B' : 'A';
         return s;
     }},
    {"nonce character",
     [](const std::string& t) {
         std::string s = t;
         s[0] = s[0] == 'A' ? 'B' : 'A';
         return s;
     }},
    {"no dot", [](const std::string& t) { return t.substr(0, 32) + t.substr(33); }},
    {"bad base64", [](const std::string& t) { return t.substr(0, 33) + "!!!!" + t.substr(37); }},
    {"shorter than the tag", [](const std::string& t) { return t.substr(0, 33) + "AAAA"; }},
    {"empty body", [](const std::string& t) { return t.substr(0, 33); }},
    {"12-byte nonce", [](const std::string& t) { return t.substr(0, 16) + t.substr(32); }},
    {"truncated tag", [](const std::string& t) { return t.substr(0, t.size() - 4); }},
    {"garbage", [](const std::string&) { return std::string("not-a-token"); }},
};

// One message covers each kind of damage, so a caller cannot tell a decoding failure from a failed
// tag.
TEST_F(KeystoreTest, DamagedTextReadsAsCorrupted) {
    keystore.set_access_token(kDeviceA, "abc-def-ghi");
    const std::string good = rows.raw(kDeviceA);
    for (const auto& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        Keystore fresh(store, rows, kService);  // no cached stored text
        // Writes straight to the row, past the keystore, as a change made by something else would.
        rows.set_access_token_value(kDeviceA, damage.apply(good));
        try {
            fresh.get_access_token(kDeviceA);
            // Records the failure without leaving the loop, so the remaining kinds of damage are
            // still tried.
            ADD_FAILURE() << "a damaged token was accepted";
        } catch (const KeystoreError& e) {
            EXPECT_STREQ(e.what(), "Access token is corrupted");
        }
    }
}

// Both texts are made under the same master key. The copy fails because each device has its own
// derived secret, which ties a text to the row it was made for.
TEST_F(KeystoreTest, TextCopiedToAnotherDeviceIsCorrupted) {
    keystore.set_access_token(kDeviceA, "abc-def");
    keystore.set_access_token(kDeviceB, "xyz-uvw");
    rows.set_access_token_value(kDeviceB, rows.raw(kDeviceA));
    // A new instance has to read the rows, while the first one may still hold what it stored for
    // the second device.
    Keystore fresh(store, rows, kService);
    EXPECT_EQ(fresh.get_access_token(kDeviceA), "abc-def");
    try {
        fresh.get_access_token(kDeviceB);
        FAIL() << "a token of another device was accepted";
    } catch (const KeystoreError& e) {
        EXPECT_STREQ(e.what(), "Access token is corrupted");
    }
}

TEST_F(KeystoreTest, MissingTokenIsNotFound) {
    rows.add({"dev-no-user", "", "https://acme.localhost", "abc-def"});
    rows.add({"dev-no-url", "alice", "", "abc-def"});
    // Four ways to have no token: a row with an empty token, no row, a row without a user and a
    // row without an address. The last two do hold a token text, but the incomplete row counts
    // first, so the answer is not "corrupted".
    for (const std::string device : {kDeviceA, "unknown-device", "dev-no-user", "dev-no-url"}) {
        EXPECT_EQ(error_of(device), "Access token not found") << device;
    }
}

// A failed lookup is remembered like a successful one, so storing must drop it or the device would
// seem to have no token until a restart.
TEST_F(KeystoreTest, StoreClearsTheCachedAnswer) {
    EXPECT_EQ(error_of(kDeviceA), "Access token not found");  // cached: no token
    keystore.set_access_token(kDeviceA, "abc-def");
    EXPECT_EQ(keystore.get_access_token(kDeviceA), "abc-def");
}

TEST_F(KeystoreTest, NewMasterKeyAfterTheEntryIsLost) {
    keystore.set_access_token(kDeviceA, "abc-def");
    store.erase(kService, "brolda");
    Keystore restarted(store, rows, kService);  // nothing cached
    EXPECT_THROW(restarted.get_access_token(kDeviceA), KeystoreError);
    // The first write was the original key. The second comes from the failed read, which finds no
    // entry and creates a new key that cannot open the old text.
    EXPECT_EQ(store.writes(), 2);
}

TEST_F(KeystoreTest, ImportEncryptsOnlyPlainTokens) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dev-1", "abc-def"},       // plain: converted
        {"dev-2", "ab_c-d3f-GHI"},  // plain: converted
        {"dev-3", "nohyphen"},      // left alone
        {"dev-4", ""},              // left alone
        {"dev-5", "abc--def"},      // left alone
        {"dev-6", "abc-def "},      // left alone
    };
    for (const auto& [device, token] : cases) rows.add(row(device, token));
    keystore.set_access_token(kDeviceA, "enc-rypted");
    // The encrypted text contains a dot, which no plain token may, so the import can recognise it
    // and must not encrypt it twice.
    const std::string encrypted = rows.raw(kDeviceA);

    keystore.import_access_tokens();

    EXPECT_EQ(rows.raw(kDeviceA), encrypted);
    for (const auto& [device, token] : cases) {
        SCOPED_TRACE(device);
        // The expectation follows the same function that defines a plain token; the PlainToken
        // test below pins its rules with fixed answers.
        if (is_plain_token(token)) {
            EXPECT_NE(rows.raw(device), token);
            EXPECT_EQ(keystore.get_access_token(device), token);
        } else {
            EXPECT_EQ(rows.raw(device), token);
        }
    }
}

// The token goes as it is into a request header line. What an HTTP field
// value may hold is stored; a control character other than tab, or DEL, is
// refused before anything is stored, so it can never add header lines.
struct HeaderTokenCase {
    std::string token;
    bool stored;
};

// The text with an inner zero byte needs its length of 7, or it would end at "abc". The UTF-8
// literal is split because a hex escape takes in each hex digit that follows, so the "c" and "d"
// after it would be swallowed.
const HeaderTokenCase kHeaderTokens[] = {
    {"abc-def", true},
    {"eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhIn0.c2ln_-~+/=", true},
    {"inner space", true},
    {"inner\ttab", true},
    {"\xC3\xBCn\xC3\xAF"
     "c\xC3\xB6"
     "d\xC3\xA9 \xE2\x9C\x93",
     true},  // UTF-8: bytes from 0x80
    {"abc\r\nX-Injected: 1", false},
    {"abc\nX-Injected: 1", false},
    {"abc\r", false},
    {"\nabc", false},
    {std::string("abc\0def", 7), false},
    {std::string(1, '\0'), false},
    {"abc\x01", false},
    {"abc\x0b", false},  // vertical tab
    {"abc\x0c", false},  // form feed
    {"\x1b[31m", false},
    {"abc\x1f", false},
    {"abc\x7f", false},  // DEL
};

// Found by the test library through the type's namespace. It escapes control characters in the
// output, where the default would print the raw bytes of the struct.
void PrintTo(const HeaderTokenCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.token);
}

// Adds only the parameter interface, because the fixture already derives from the test base class
// and a second copy of that base would clash.
class HeaderToken : public KeystoreTest, public ::testing::WithParamInterface<HeaderTokenCase> {};

TEST_P(HeaderToken, OnlyFieldValueTokensAreStored) {
    // A known token has to be in place first, so that a refusal can be shown to leave it as it
    // was.
    keystore.set_access_token(kDeviceA, "earlier-token");
    const std::string earlier = rows.raw(kDeviceA);
    const auto& c = GetParam();
    if (c.stored) {
        keystore.set_access_token(kDeviceA, c.token);
        EXPECT_EQ(keystore.get_access_token(kDeviceA), c.token);
        return;
    }
    try {
        keystore.set_access_token(kDeviceA, c.token);
        ADD_FAILURE() << "a token with a control character was stored";
    } catch (const KeystoreError& e) {
        EXPECT_STREQ(e.what(), "Cannot update access token: it holds a control character");
    }
    // A fresh nonce goes into each store, so identical text proves that nothing was written, not
    // even the old token again.
    EXPECT_EQ(rows.raw(kDeviceA), earlier);
    EXPECT_EQ(keystore.get_access_token(kDeviceA), "earlier-token");
}

INSTANTIATE_TEST_SUITE_P(Tokens, HeaderToken, ::testing::ValuesIn(kHeaderTokens));

TEST(PlainToken, Form) {
    // A plain token needs at least one hyphen, each standing singly between letters, digits or
    // underscores. Letters outside ASCII count, but bytes that are not valid UTF-8 do not.
    const std::pair<const char*, bool> cases[] = {
        {"abc-def", true},     {"a-b-c", true},         {"A_1-z_9", true},
        {"héllo-wörld", true}, {"токен-ключ", true},    {"abc", false},
        {"", false},           {"-abc-def", false},     {"abc-def-", false},
        {"abc--def", false},   {"abc.def-ghi", false},  {"abc def-ghi", false},
        {"abc-def\n", false},  {"\xff\xfe-abc", false},
    };
    for (const auto& [text, plain] : cases) EXPECT_EQ(is_plain_token(text), plain) << text;
}

// A stored text computed independently (HKDF-SHA256 and XChaCha20-Poly1305
// built from HChaCha20 + the IETF ChaCha20-Poly1305 of another library).
TEST(KeystoreKnownAnswer, DecryptsAnIndependentlyComputedToken) {
    MemoryCredentialStore store;
    MemoryTokenRows rows;
    // Placed before the first read, so the keystore uses this key instead of making one. Only
    // decryption can be checked this way, since encryption picks a random nonce.
    store.set(kService, "brolda", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    rows.add(
        row(kDeviceA, "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZX.d2YcblsNLKtp9FsBVCC0CGRCHrnw2PO5QUaBerQ="));
    Keystore keystore(store, rows, kService);
    EXPECT_EQ(keystore.get_access_token(kDeviceA), "abc123-def456");
}

TEST(KeystoreKnownAnswer, DeviceSecretMatchesOpensslHkdf) {
    token_cipher::Secret master(32);
    for (size_t i = 0; i < master.size(); ++i) master[i] = static_cast<uint8_t>(i);
    // Calls the derivation directly, without a keystore, so a mistake here is told apart from one
    // in the cipher or the text form.
    const auto secret = token_cipher::derive_device_secret(master, kDeviceA);
    std::string out;
    const int status =
        test::run_command({"/usr/bin/openssl", "kdf", "-keylen", "32", "-kdfopt", "digest:SHA256",
                           "-kdfopt", "hexkey:" + Botan::hex_encode(master), "-kdfopt",
                           std::string("salt:") + kDeviceA, "-kdfopt", "info:access-token", "HKDF"},
                          {{"PATH", "/usr/bin:/bin"}}, &out);
    // Without a successful run the output means nothing, so the comparison is not attempted.
    ASSERT_EQ(status, 0) << "openssl kdf failed";
    std::string hex;
    // The tool puts separators between the byte pairs and a line end after them; keeping only hex
    // digits makes the two texts comparable.
    for (char c : out) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    }
    EXPECT_EQ(hex, Botan::hex_encode(secret));  // upper case, like openssl
    // The fixed value guards against both sides changing together. The second argument asks for
    // lower case to match it.
    EXPECT_EQ(Botan::hex_encode(secret, false),
              "ed4fcc299b3342f02104fb7ec1ce65960930496998f03b0e188c6b31cbf6845d");
}

}  // namespace
}  // namespace tandril::storage

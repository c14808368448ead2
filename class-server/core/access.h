// Who may see what: secrets compared in constant time, limits on guessing
// and on what a request may carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "class-set/core/text.h"

// Wrong hand-ins a student may make in any minute: guessing through the
// server is useless (57^5 passwords at 5 a minute).
inline constexpr int WRONG_ATTEMPTS_PER_MINUTE = 5;
inline constexpr int RATE_WINDOW_SECONDS = 60;

// Sign-ins in any minute. A student's code (44 bits) and the teacher's
// token (128 bits) cannot be guessed at these rates, so no account is ever
// locked: wrong ones count for the client address and for the account
// tried from it, and right ones (each makes a session) for the account
// from one address. A class of 30 behind one address mistypes without
// reaching the address's limit; ids that name nobody count apart, so that
// made-up ones hold back only more made-up ones.
inline constexpr int WRONG_SIGN_INS_PER_ADDRESS = 100;
inline constexpr int WRONG_SIGN_INS_PER_ACCOUNT_AND_ADDRESS = 10;
inline constexpr int UNKNOWN_IDS_PER_ADDRESS = 30;
inline constexpr int RIGHT_SIGN_INS_PER_ACCOUNT_AND_ADDRESS = 10;

// Requests of one session, and of one client address without a session: a
// second's worth, and a burst. A class behind one address shares only the
// requests before its sign-ins (the page, the style, the sign-in): 60
// students arriving at once do not spend the burst.
inline constexpr int REQUESTS_PER_SECOND = 20;
inline constexpr int REQUEST_BURST_SECONDS = 15;

// Sessions: a lesson or two long, ended after two idle hours; a few devices
// a student, the oldest dropped. Teachers' sessions live in memory only.
inline constexpr std::int64_t SESSION_LIFETIME_SECONDS = std::int64_t{12} * 3600;
inline constexpr std::int64_t SESSION_IDLE_SECONDS = std::int64_t{2} * 3600;
inline constexpr std::size_t SESSIONS_PER_STUDENT = 3;
inline constexpr std::size_t TEACHER_SESSIONS = 8;
// Hand-in forms a session may have open (tabs, reloads) at a time.
inline constexpr std::size_t NONCES_PER_SESSION = 64;

// The teacher's page of one student's hand-ins shows so many at a time.
inline constexpr std::size_t ATTEMPTS_PER_PAGE = 50;

// Limits on requests and on each field.
inline constexpr std::size_t MAX_REQUEST_BYTES = std::size_t{8} * 1024;
inline constexpr std::size_t MAX_FIELD_BYTES = 256;
// Of a text shown on a page or the console line: room for a field.
inline constexpr std::size_t MAX_SHOWN_BYTES = 1024;

// The same length and the same bytes, in a time that depends only on the
// lengths, on every platform.
bool SameSecret(std::string_view a, std::string_view b);

// The policy sent with every page: nothing but the page's own stylesheet
// and its one script (which asks this server only), no inline script, no
// frames, forms only to this server.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; style-src 'self'; img-src 'self'; script-src 'self'; connect-src 'self'; "
    "form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// What a client typed, or a name, as the teacher may read it: VisibleText
// (core/text.h), cut at MAX_SHOWN_BYTES.

// Visible text, escaped for HTML.
std::string EscapeHtml(std::string_view text);

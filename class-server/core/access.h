// Who may see what: secrets compared in constant time, limits on guessing
// and on what a request may carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Wrong hand-ins a student may make in any minute: guessing through the
// server is useless (57^5 passwords at 5 a minute).
inline constexpr int WRONG_ATTEMPTS_PER_MINUTE = 5;
inline constexpr int RATE_WINDOW_SECONDS = 60;

// Wrong sign-ins in any minute: a student's code (from anywhere), and any
// code or the teacher's token from one client address (a class behind one
// address mistypes too); the teacher's token counts as one account.
inline constexpr int WRONG_CODES_PER_STUDENT = 10;
inline constexpr int WRONG_SIGN_INS_PER_ADDRESS = 30;
inline constexpr int WRONG_TOKENS_PER_MINUTE = 10;

// Sessions: a lesson or two long, ended after two idle hours; a few devices
// a student, the oldest dropped. Teachers' sessions live in memory only.
inline constexpr std::int64_t SESSION_LIFETIME_SECONDS = std::int64_t{12} * 3600;
inline constexpr std::int64_t SESSION_IDLE_SECONDS = std::int64_t{2} * 3600;
inline constexpr std::size_t SESSIONS_PER_STUDENT = 3;
inline constexpr std::size_t TEACHER_SESSIONS = 8;
// Hand-in forms a session may have open (tabs, reloads) at a time.
inline constexpr std::size_t NONCES_PER_SESSION = 64;

// Limits on requests and on each field.
inline constexpr std::size_t MAX_REQUEST_BYTES = std::size_t{8} * 1024;
inline constexpr std::size_t MAX_FIELD_BYTES = 256;

// The same length and the same bytes, in a time that depends only on the
// lengths, on every platform.
bool SameSecret(std::string_view a, std::string_view b);

// The policy sent with every page: nothing but the page's own stylesheet,
// no scripts, no frames, forms only to this server.
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'none'; style-src 'self'; img-src 'self'; form-action 'self'; "
    "frame-ancestors 'none'; base-uri 'none'";

std::string EscapeHtml(std::string_view text);

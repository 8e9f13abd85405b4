#pragma once

namespace orvel {

// The kind of the last completed browser sign-in. The authentication manager keeps the last one;
// telemetry and the brand preload read it.
enum class AuthOutcome { signup, login };

} // namespace orvel

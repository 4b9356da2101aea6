#pragma once
// What a test needs to know about the system it runs on. Wine stands in for Windows
// in our runs; where it behaves unlike Windows, a test that depends on the difference
// skips there with the reason, and still runs on Windows itself.
namespace bridge::testing {

// True inside Wine (its ntdll exports wine_get_version); false on Windows and elsewhere.
bool running_under_wine();

}  // namespace bridge::testing

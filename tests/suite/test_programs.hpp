#pragma once
// The programs our suite tests run, and the test source they were built from.
// A program of these tests is built once per build tree and linked with the
// paths of one set of programs: the build's, or the new-test probe's.

namespace test_programs {

/// The suite built against the scripted fake tool (fake_zorl).
extern const char* const native_zorl_fake;
/// The suite built against a tool that does not exist.
extern const char* const native_zorl_missing_tool;
/// The scripted fake tool.
extern const char* const fake_zorl;
/// A child that does what its arguments say (tests/fakes).
extern const char* const fake_child;
/// The test source the suites above were built from.
extern const char* const test_source;

}  // namespace test_programs

#pragma once
/// index.html of a kept home's replay folder (replay_recorder.hpp): the
/// folder's runs as a page to browse, from disk, a CI artifact or a zip, made
/// of the pieces of the run's page (runner/ci/page_pieces.hpp).

#include <chrono>
#include <string>
#include <vector>

#include "runner/running/failure.hpp"
#include "runner/running/process_steps.hpp"
#include "suite/replay_plan.hpp"

namespace suite {

/// The page of `plan`: its test, home and tool, its failure's message and
/// position when `failure` is not null, then what the test did in order: each run as the run's page shows a program, labelled and linked by
/// its folder's name, with the waits, abandonments and pauses between them.
/// `runs[i]` shows the run of folder run_folder_name(i), its streams' texts
/// the excerpts of that folder's files; times are shown after `since`.
std::string replay_page(const ReplayPlan& plan, const std::vector<runner::ProcessStep>& runs,
                        runner::ProcessStep::Clock::time_point since, const runner::TestFailure* failure = nullptr);

}  // namespace suite

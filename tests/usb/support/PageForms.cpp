/*
 * Supports the page-kernel tests. ReportCovered prints which forms of a kernel ran and which were
 * skipped, and records them as a test property. AtEveryLevel limits the kernels to each entry of
 * kLevels in turn, runs the body, and records the forms chosen at each level. A guard object puts
 * back the last (best) level on every exit path, including ASSERT returns.
 */
#include "usb/support/PageForms.h"

#include <iostream>

namespace pageforms {

void ReportCovered(const std::string& kernel, const std::string& ran, const std::string& skipped) {
    std::cout << "covered forms (" << kernel << "): " << ran;
    if (!skipped.empty()) {
        std::cout << "; not run on this processor: " << skipped;
    }
    std::cout << std::endl;
    testing::Test::RecordProperty("covered_forms_" + kernel, ran);
}

namespace {
struct BestAgain {
    // Runs from the destructor, so the kernels are reset to the last entry of kLevels even when an
    // ASSERT returns out of AtEveryLevel early.
    ~BestAgain() { usb::page_forms::LimitTo(usb::page_forms::kLevels.back().Name); }
};
}  // namespace

void AtEveryLevel(const std::function<void()>& body) {
    const BestAgain restore;
    std::string covered;
    for (const auto& level : usb::page_forms::kLevels) {
        ASSERT_TRUE(usb::page_forms::LimitTo(level.Name));
        const std::string chosen = usb::page_forms::Chosen();
        std::cout << "forms at level " << level.Name << ": " << chosen << std::endl;
        covered += (covered.empty() ? "" : "; ") + std::string(level.Name) + ": " + chosen;
        SCOPED_TRACE("level " + std::string(level.Name) + ": " + chosen);
        body();
        // A fatal failure skips the remaining levels and the covered_levels property, but the
        // guard still restores the best level.
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    testing::Test::RecordProperty("covered_levels", covered);
}

}  // namespace pageforms

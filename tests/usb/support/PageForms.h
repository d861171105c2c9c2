#pragma once
// The page kernels' forms in tests: each test that checks a kernel's forms takes the ones
// this processor runs from RunnableForms(), which prints them (and the ones it cannot run),
// so that a run shows which forms it checked.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "usb/page/PageForms.h"

namespace pageforms {

// Prints "covered forms (kernel): ..." and records it as a test property.
void ReportCovered(const std::string& kernel, const std::string& ran, const std::string& skipped);

template <typename Fn>
std::vector<usb::page_forms::Form_t<Fn>> RunnableForms(
    const std::string& kernel, std::span<const usb::page_forms::Form_t<Fn>> forms) {
    std::vector<usb::page_forms::Form_t<Fn>> runnable;
    std::string ran;
    std::string skipped;
    for (const auto& form : forms) {
        const bool runs = usb::page_forms::Runs(form.Needs, usb::page_forms::Detected());
        if (runs) {
            runnable.push_back(form);
        }
        std::string& list = runs ? ran : skipped;
        list += list.empty() ? "" : " ";
        list += form.Name;
    }
    ReportCovered(kernel, ran, skipped);
    return runnable;
}

// Runs `body` with every kernel held to each level of forms in turn (a level above this
// processor's gives its best forms again), printing the forms of each level, and lets the
// kernels take their best again afterwards, also when the body fails.
void AtEveryLevel(const std::function<void()>& body);

}  // namespace pageforms

/*
 * Checks the glo exception types: an assertion throws only on a false condition and records its
 * location and a bounded stack trace, copies and rethrows keep every field, and what() returns the
 * given message, empty when none is given.
 */
#include "glo/Exception.h"

#include <gtest/gtest.h>

namespace {

TEST(AssertTest, TrueConditionDoesNothing) { EXPECT_NO_THROW(glo::Assert(true, GLO_HERE)); }

TEST(AssertTest, FalseConditionThrowsWithLocationAndStack) {
    try {
        glo::Assert(false, "some/file.cpp", 42);
        FAIL() << "no throw";
    } catch (const glo::Assert_t& e) {
        // A failed assertion has no message; its location is kept in separate fields.
        EXPECT_STREQ(e.what(), "");
        EXPECT_STREQ(e.SourceFile(), "some/file.cpp");
        EXPECT_EQ(e.SourceLine(), 42);
        EXPECT_FALSE(e.StackTrace().empty());
        EXPECT_LE(e.StackTrace().size(), glo::kMaxStackTrace);
    }
}

TEST(ExceptionTest, ThrownCopyKeepsEveryField) {
    const char* file = "x.cpp";
    try {
        try {
            throw glo::Assert_t(file, 7);
        } catch (const glo::Exception_t& e) {
            glo::Exception_t copy = e;
            EXPECT_EQ(copy.SourceFile(), file);
            EXPECT_EQ(copy.StackTrace(), e.StackTrace());
            throw;
        }
    } catch (const glo::Exception_t& e) {
        EXPECT_EQ(e.SourceLine(), 7);
    }
}

TEST(ExceptionTest, WhatIsTheMessageNeverTheClassName) {
    EXPECT_STREQ(glo::OutOfRange_t(GLO_HERE, "too far").what(), "too far");
    EXPECT_STREQ(glo::CommunicationsError_t(GLO_HERE, "lost").what(), "lost");
    EXPECT_STREQ(glo::Terminate_t(GLO_HERE).what(), "");
    // The path is kept in Path() rather than in the message.
    glo::FileError_t fe(GLO_HERE, "/a/b");
    EXPECT_STREQ(fe.what(), "");
    EXPECT_EQ(fe.Path(), "/a/b");
    glo::Exception_t ex(GLO_HERE, "m", "17");
    EXPECT_EQ(ex.SubId(), "17");
}

}  // namespace

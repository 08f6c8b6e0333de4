// labels: gl
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "support/GlContext.h"

// The GL tests need a core context of at least 3.3 from the X server they run on.
TEST(GlContext, IsCore33OrNewer) {
    ASSERT_TRUE(zorvo::test::GlContext::Ensure());
    GLint major = 0, minor = 0, profile = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_GE(major * 10 + minor, 33);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

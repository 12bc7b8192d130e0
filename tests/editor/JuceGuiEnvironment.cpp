#include "EditorTestSupport.h"

// Registered before main runs; gtest owns and deletes the environment.
static ::testing::Environment* const juceGuiEnvironment =
    ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);

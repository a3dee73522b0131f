#pragma once

#include "utils/EnvConfig.h"

#include <QCoroTask>

// The start-up search for the `.env` configuration: built-in assets, the source
// checkout, the application bundle, then a list of candidate places on disk.
// Never fails; returns whether something was loaded and logs the outcome.
QCoro::Task<bool> runConfigurationSearch(StartupEnvironment env);

// The ordered candidate list of the disk search, before duplicates are removed
// (logs what it finds on the way).
QStringList buildConfigurationCandidates(const StartupEnvironment& env);

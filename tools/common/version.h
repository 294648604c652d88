// The tools' version, the one in the tree: every tool prints it for --version, and the
// Debian package's version (debian/changelog) follows it, which a test holds them to.
#pragma once

inline constexpr char kToolsVersion[] = "0.1.0";

#pragma once
// Simple on-screen notices of internal and carrier builds.

// False unless the build is internal or carrier; then the preference "DisplayNoticePopups" of
// "com.quillon.telvane" decides, a missing or non-boolean value counting as yes.
bool canDisplayNotice();

// The release gate of signing (tools/signing), as smartpa-sign sign and the studio's Sign
// take it, with a product's scope rules in place of this build's: a signature file that the
// product's plug-in would refuse is not written, with the plug-in's own line, unless the
// findings are allowed. Not through smartpa_add_test: the gate reads the plug-in's line from
// the tools' own log capture, which test_support's would displace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exit_codes.h"
#include "refusal.h"
#include "sig_craft.h"
#include "signing.h"

namespace {

const std::string kDevKeys = SMARTPA_SOURCE_DIR "/keys/dev/";

TEST(SignGate, WhatTheProductsPlugInRefusesIsNotWritten) {
    const std::string dir = make_scratch_dir() + "/";
    const std::string param = dir + "tuning.txt";
    ASSERT_TRUE(write_bytes(param, "[0]\nVOLUME,5\n[END]\n"));
    struct Case {
        const char* name;
        std::optional<std::string> product;
        std::optional<uint32_t> security_version;
        bool allow_findings;
        int status;
        std::string says;  // in the error, or in a note when it is signed
    };
    const Case kCases[] = {
        {"the product at its floor", "alpha", 5, false, kExitOk, ""},
        {"no scope", std::nullopt, std::nullopt, false, kExitRelease,
         "the plug-in of this build would refuse " + param + " with it: " + param +
             ".sig does not say which product and release it is for, and this build requires it (plug-in: "
             "[smartpa_param]scope missing)"},
        {"another product", "beta", 5, false, kExitRelease,
         "was made for product beta; this build is for alpha (plug-in: [smartpa_param]scope product not match "
         "[beta], build [alpha])"},
        {"below the floor", "alpha", 4, false, kExitRelease,
         "(plug-in: [smartpa_param]security version too old [4], floor [5])"},
        {"another product, allowed", "beta", 5, true, kExitOk,
         "warning: the plug-in of this build would refuse " + param + " with it: "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        remove((param + ".sig").c_str());
        SignRequest request;
        request.param_path = param;
        request.user_key_path = kDevKeys + "user_private.pem";
        request.cert_path = kDevKeys + "user.cert";
        request.product = c.product;
        request.security_version = c.security_version;
        request.allow_findings = c.allow_findings;
        request.scope_rules = {"alpha", 5, 0, false};
        const SignOutcome outcome = sign_tuning_file(request);
        EXPECT_EQ(outcome.status, c.status) << outcome.error;
        std::string told = outcome.error;
        for (const std::string& note : outcome.notes) told += "\n" + note;
        EXPECT_NE(told.find(c.says), std::string::npos) << told;
        EXPECT_EQ(access((param + ".sig").c_str(), F_OK) == 0, c.status == kExitOk);
        if (c.status != kExitOk) {
            EXPECT_NE(outcome.error.find("or sign it as it is with --allow-findings"), std::string::npos);
        }
    }
    remove_tree(dir);
}

// A certificate of a product's key is signed with a tool of any build: only the
// development key, known by its content, lets one it does not vouch for through.
TEST(SignGate, TheDevelopmentKeyIsKnownByItsContent) {
    const std::string dev = read_bytes(kDevKeys + "root_public.der");
    ASSERT_EQ(dev.size(), 140u);
    EXPECT_TRUE(is_development_root_key(reinterpret_cast<const unsigned char*>(dev.data())));
    const std::string user = read_bytes(kDevKeys + "user_public.der");
    ASSERT_EQ(user.size(), 140u);
    EXPECT_FALSE(is_development_root_key(reinterpret_cast<const unsigned char*>(user.data())));
}

}  // namespace

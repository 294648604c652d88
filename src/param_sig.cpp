// PLACEHOLDER: replaced by the signature work.
#include "param_sig.h"
static const unsigned char kRootKey[] = {
#include "root_public_key.inc"
};
int smartpa_param_sig_check(const char* p) { return smartpa_param_sig_check(p, nullptr); }
int smartpa_param_sig_check(const char*, VerifiedBytes*) { return (void)kRootKey, -22; }
int smartpa_param_sig_output(const unsigned char*, int, const unsigned char*, int, const unsigned char*, int) { return -22; }

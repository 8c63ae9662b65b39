/*
 * Turns a typed password into the lowercase hex of its MD5 digest.
 */
#include "clients/common/PasswordDigest.h"

#include "common/Md5.h"

std::string passwordDigest(const std::string& typed) {
    return lowerHex(getMd5(typed.data(), typed.size()));
}

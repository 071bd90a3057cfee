#pragma once
// Status codes of keychain and code-signature operations. 0 is success; the
// values are those callers and stored texts already know them by.
#include <cstdint>

namespace security {

using OSStatus = std::int32_t;

inline constexpr OSStatus kSuccess = 0;
inline constexpr OSStatus kIoError = -36;

// Keychain.
inline constexpr OSStatus kNotAvailable = -25291;  // the keychain's service did not answer
inline constexpr OSStatus kAuthFailed = -25293;    // access refused
inline constexpr OSStatus kNoSuchKeychain = -25294;
inline constexpr OSStatus kInvalidKeychain = -25295;  // the file is not a keychain
inline constexpr OSStatus kDuplicateItem = -25299;
inline constexpr OSStatus kItemNotFound = -25300;
inline constexpr OSStatus kInvalidItemRef = -25304;
inline constexpr OSStatus kInteractionNotAllowed = -25308;  // would have to ask the person
inline constexpr OSStatus kParam = -50;

// Code signatures.
inline constexpr OSStatus kReqFailed = -67050;        // code does not satisfy the requirement
inline constexpr OSStatus kReqInvalid = -67052;       // requirement text does not compile
inline constexpr OSStatus kSignatureFailed = -67061;  // altered after signing, or forged
inline constexpr OSStatus kUnsigned = -67062;
inline constexpr OSStatus kNoSuchCode = -67065;          // no such running process
inline constexpr OSStatus kStaticCodeNotFound = -67068;  // no such program file

}  // namespace security

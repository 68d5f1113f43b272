#pragma once

#include <string>
#include <vector>

namespace ht::testbed {

// A certificate authority made afresh for one test run, and a server certificate it signed.
// Nothing is written to disk; the client trusts `ca_pem` through its explicit extra-authority
// option, with verification left on.
struct TestCertificates {
  std::string ca_pem;
  std::string server_chain_pem;  // the server certificate, then the authority's
  std::string server_key_pem;
};

// The server certificate names these DNS names and IP addresses. Throws on an OpenSSL failure
// (test set-up only).
TestCertificates make_test_certificates(const std::vector<std::string>& dns_names = {"localhost"},
                                        const std::vector<std::string>& ip_addresses = {
                                            "127.0.0.1"});

}  // namespace ht::testbed

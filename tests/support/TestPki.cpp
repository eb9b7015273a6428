/*
 * Builds a small certificate authority by running the openssl program, with each key, request and
 * certificate a file in one temporary directory. The constructor makes the standard set, roots
 * first, because a leaf is signed with its issuer's .crt and .key from that directory. Further
 * leaves can be added later by naming an issuer already made. Each command goes through Run, which
 * records a failure in error_.
 */
#include "support/TestPki.h"

namespace VeskTest {

bool TestPki::Run(const std::vector<std::string>& argv) {
    // Starts as a failure, so only a reported exit code of 0 counts as success.
    int status = -1;
    RunCommand(argv, &status);
    if (status != 0) {
        // Replaces an earlier message, so error_ describes the latest failed command. A later
        // success does not clear it.
        error_ = "command failed:";
        for (const auto& arg : argv) error_ += " " + arg;
        return false;
    }
    return true;
}

// CA:TRUE and keyCertSign are what let verifiers accept this certificate as an issuer. -nodes
// leaves the key unencrypted, so no command stops to ask for a passphrase.
bool TestPki::MakeRoot(const std::string& name, const std::string& subject) {
    return Run({"openssl",
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-sha256",
                "-days",
                "3",
                "-subj",
                subject,
                "-keyout",
                File(name + ".key"),
                "-out",
                File(name + ".crt"),
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
}

bool TestPki::MakeLeaf(const std::string& name, const std::string& issuer, const std::string& subject,
                       const std::string& alt_names) {
    // The extensions go in a file that the signing step reads. The request carries only the
    // subject and key, so without -extfile the certificate would lack its alternative names.
    dir_.Write(name + ".ext",
               "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                   alt_names + "\n");
    if (!Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
              subject, "-keyout", File(name + ".key"), "-out", File(name + ".csr")})) {
        return false;
    }
    return Run({"openssl", "x509", "-req", "-sha256", "-days", "3", "-in", File(name + ".csr"), "-CA",
                File(issuer + ".crt"), "-CAkey", File(issuer + ".key"), "-CAcreateserial", "-out", File(name + ".crt"),
                "-extfile", File(name + ".ext")});
}

bool TestPki::MakeExpiredLeaf(const std::string& name, const std::string& issuer, const std::string& subject,
                              const std::string& alt_names) {
    // openssl x509 -req cannot set a start date in the past; openssl ca can, with a database
    // of its own.
    const std::string db = File(name + "-ca");
    // openssl ca needs its database file to exist, even if empty. For name "old" the files are
    // old-ca.txt and old-ca.cnf, both starting with db.
    dir_.Write(name + "-ca.txt", "");
    // rand_serial avoids the need for a serial file. The policy requires a commonName, so subject
    // must contain a CN.
    dir_.Write(name + "-ca.cnf", "[ca]\ndefault_ca = expired\n[expired]\ndatabase = " + db +
                                     ".txt\nnew_certs_dir = " + dir_.path() +
                                     "\nrand_serial = yes\ndefault_md = sha256\npolicy = any\n"
                                     "unique_subject = no\n[any]\ncommonName = supplied\n");
    dir_.Write(name + ".ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                              "extendedKeyUsage=serverAuth\nsubjectAltName=" +
                                  alt_names + "\n");
    // The request must exist before it can be signed, so && skips the signing when it fails.
    // -batch answers the prompts of openssl ca. A failure here sets error_ but leaves ok_ as it
    // was.
    return Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-subj", subject, "-keyout", File(name + ".key"), "-out", File(name + ".csr")}) &&
           Run({"openssl", "ca", "-batch", "-notext", "-config", db + ".cnf", "-cert", File(issuer + ".crt"),
                "-keyfile", File(issuer + ".key"), "-in", File(name + ".csr"), "-out", File(name + ".crt"),
                "-startdate", "20000101000000Z", "-enddate", "20000102000000Z", "-extfile", File(name + ".ext")});
}

TestPki::TestPki() {
    // The chain stops at the first failure, so error_ names the command that broke it. The
    // other-name leaf has the same issuer as server, so a client trusting ca can reject it for its
    // name alone.
    ok_ = MakeRoot("ca", "/CN=VeskNet Test Root") && MakeRoot("other-ca", "/CN=VeskNet Other Root") &&
          MakeLeaf("server", "ca", "/CN=localhost", "DNS:localhost,IP:127.0.0.1,IP:::1") &&
          MakeLeaf("other-name", "ca", "/CN=other.invalid", "DNS:other.invalid") &&
          Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-sha256", "-days", "3", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout",
               File("self-signed.key"), "-out", File("self-signed.crt")});
}

}  // namespace VeskTest

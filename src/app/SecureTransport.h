#pragma once

// Builds POCO's default SSL client context from "clientcert.pem" and "clientca.pem"
// in the working directory and installs the pass-phrase and certificate handlers.
void SetupSecureTransport();

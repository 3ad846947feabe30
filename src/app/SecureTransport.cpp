#include "app/SecureTransport.h"

// Placeholder until the secure transport set-up lands.
void SetupSecureTransport() {}

# Warnings stay at zero in our own code; third-party headers come in as system headers.
set(VESKNET_WARNINGS -Wall -Wextra)

// Stopping PCI bus masters before the exit from boot services.
#pragma once

// Run before the final memory map when the "efi" option asks for it; the
// boot goes on whatever happens here.
void quiesce_pci_dma();

#ifndef HOSTPREP_COMMON_PROBE_ADDRESS_H_
#define HOSTPREP_COMMON_PROBE_ADDRESS_H_

// The probe's default address, kept below both the command line (whose default it is) and the
// probe (which asks for it when called without one), so that neither reaches into the other.

namespace hostprep {

// The address that the probe asks for unless the command line names another (a local mirror,
// on hosts that reach no public site).
inline constexpr char kConnectivityUrl[] = "http://example.com";

}  // namespace hostprep

#endif  // HOSTPREP_COMMON_PROBE_ADDRESS_H_

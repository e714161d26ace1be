"""Throwaway TLS identities for the simulator's two endpoints."""

from __future__ import annotations

import datetime
import hashlib
import ipaddress
from dataclasses import dataclass
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

# Browsers accept a pinned certificate hash only for ECDSA certificates valid for at most
# 14 days; staying under that keeps the agent identity usable by any pinning client.
_VALIDITY = datetime.timedelta(days=13)


@dataclass(frozen=True)
class Identity:
    cert_file: Path  # PEM of the self-signed certificate; doubles as the CA file of clients
    key_file: Path  # PEM of the private key (PKCS#8, unencrypted)
    fingerprint: str  # SHA-256 of the certificate DER, 64 lowercase hex digits


def make_identity(directory: Path, name: str, common_name: str) -> Identity:
    """Creates a self-signed ECDSA P-256 certificate for localhost and 127.0.0.1.

    The certificate is its own trust anchor: verifiers find the leaf itself in the trust
    list, so no separate CA certificate is needed.
    """
    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    # Backdated a little so that a client clock slightly behind still accepts it.
    now = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(minutes=5)
    cert = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now)
        .not_valid_after(now + _VALIDITY)
        .add_extension(
            x509.SubjectAlternativeName(
                [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]
            ),
            critical=False,
        )
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .sign(key, hashes.SHA256())
    )
    cert_file = directory / f"{name}.pem"
    key_file = directory / f"{name}.key"
    cert_file.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_file.write_bytes(
        key.private_bytes(
            serialization.Encoding.PEM,
            serialization.PrivateFormat.PKCS8,
            serialization.NoEncryption(),
        )
    )
    key_file.chmod(0o600)
    der = cert.public_bytes(serialization.Encoding.DER)
    return Identity(cert_file, key_file, hashlib.sha256(der).hexdigest())

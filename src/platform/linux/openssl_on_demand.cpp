// OpenSSL's libcrypto and libssl, opened on first use (see on_demand.h): the functions the
// program calls, its own and those that Boost.Asio's TLS stream calls from its headers. Linked,
// the two cost every start about 2 MB of memory and their share of the loader's symbol searches,
// while most runs never hash, verify a release or speak TLS.

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdint>

#include "platform/linux/on_demand.h"

VT_ON_DEMAND_LIBRARY(libcrypto, "libcrypto.so.3")
VT_ON_DEMAND_LIBRARY(libssl, "libssl.so.3")

#define VT_LIBCRYPTO(R, name, params, args) VT_ON_DEMAND(libcrypto, R, name, params, args)
#define VT_LIBSSL(R, name, params, args) VT_ON_DEMAND(libssl, R, name, params, args)

// clang-format off
VT_LIBCRYPTO(long, BIO_ctrl, (BIO* a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
VT_LIBCRYPTO(size_t, BIO_ctrl_pending, (BIO* a0), (a0))
VT_LIBCRYPTO(int, BIO_free, (BIO* a0), (a0))
VT_LIBCRYPTO(int, BIO_new_bio_pair, (BIO** a0, size_t a1, BIO** a2, size_t a3), (a0, a1, a2, a3))
VT_LIBCRYPTO(int, BIO_read, (BIO* a0, void* a1, int a2), (a0, a1, a2))
VT_LIBCRYPTO(int, BIO_write, (BIO* a0, const void* a1, int a2), (a0, a1, a2))
VT_LIBCRYPTO(void, CRYPTO_free, (void* a0, const char* a1, int a2), (a0, a1, a2))
VT_LIBCRYPTO(void, ERR_clear_error, (), ())
VT_LIBCRYPTO(unsigned long, ERR_get_error, (), ())
VT_LIBCRYPTO(const char*, ERR_lib_error_string, (unsigned long a0), (a0))
VT_LIBCRYPTO(const char*, ERR_reason_error_string, (unsigned long a0), (a0))
VT_LIBCRYPTO(int, EVP_Digest, (const void* a0, size_t a1, unsigned char* a2, unsigned int* a3, const EVP_MD* a4, ENGINE* a5), (a0, a1, a2, a3, a4, a5))
VT_LIBCRYPTO(int, EVP_DigestFinalXOF, (EVP_MD_CTX* a0, unsigned char* a1, size_t a2), (a0, a1, a2))
VT_LIBCRYPTO(int, EVP_DigestFinal_ex, (EVP_MD_CTX* a0, unsigned char* a1, unsigned int* a2), (a0, a1, a2))
VT_LIBCRYPTO(int, EVP_DigestInit_ex, (EVP_MD_CTX* a0, const EVP_MD* a1, ENGINE* a2), (a0, a1, a2))
VT_LIBCRYPTO(int, EVP_DigestUpdate, (EVP_MD_CTX* a0, const void* a1, size_t a2), (a0, a1, a2))
VT_LIBCRYPTO(int, EVP_DigestVerify, (EVP_MD_CTX* a0, const unsigned char* a1, size_t a2, const unsigned char* a3, size_t a4), (a0, a1, a2, a3, a4))
VT_LIBCRYPTO(int, EVP_DigestVerifyInit, (EVP_MD_CTX* a0, EVP_PKEY_CTX** a1, const EVP_MD* a2, ENGINE* a3, EVP_PKEY* a4), (a0, a1, a2, a3, a4))
VT_LIBCRYPTO(void, EVP_MD_CTX_free, (EVP_MD_CTX* a0), (a0))
VT_LIBCRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (), ())
VT_LIBCRYPTO(EVP_MD*, EVP_MD_fetch, (OSSL_LIB_CTX* a0, const char* a1, const char* a2), (a0, a1, a2))
VT_LIBCRYPTO(void, EVP_PKEY_free, (EVP_PKEY* a0), (a0))
VT_LIBCRYPTO(EVP_PKEY*, EVP_PKEY_new_raw_public_key, (int a0, ENGINE* a1, const unsigned char* a2, size_t a3), (a0, a1, a2, a3))
VT_LIBCRYPTO(const EVP_MD*, EVP_blake2b512, (), ())
VT_LIBCRYPTO(const EVP_MD*, EVP_sha256, (), ())
VT_LIBCRYPTO(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* a0), (a0))
VT_LIBCRYPTO(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* a0), (a0))
VT_LIBCRYPTO(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* a0, int a1), (a0, a1))
VT_LIBCRYPTO(int, X509_check_host, (X509* a0, const char* a1, size_t a2, unsigned int a3, char** a4), (a0, a1, a2, a3, a4))
VT_LIBCRYPTO(int, X509_check_ip_asc, (X509* a0, const char* a1, unsigned int a2), (a0, a1, a2))
VT_LIBCRYPTO(const char*, X509_verify_cert_error_string, (long a0), (a0))
VT_LIBSSL(long, SSL_CTX_ctrl, (SSL_CTX* a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
VT_LIBSSL(void, SSL_CTX_free, (SSL_CTX* a0), (a0))
VT_LIBSSL(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX* a0), (a0))
VT_LIBSSL(void*, SSL_CTX_get_ex_data, (const SSL_CTX* a0, int a1), (a0, a1))
VT_LIBSSL(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* a0), (a0))
VT_LIBSSL(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX* a0, void* a1), (a0, a1))
VT_LIBSSL(int, SSL_CTX_set_default_verify_paths, (SSL_CTX* a0), (a0))
VT_LIBSSL(int, SSL_CTX_set_ex_data, (SSL_CTX* a0, int a1, void* a2), (a0, a1, a2))
VT_LIBSSL(uint64_t, SSL_CTX_set_options, (SSL_CTX* a0, uint64_t a1), (a0, a1))
VT_LIBSSL(int, SSL_accept, (SSL* a0), (a0))
VT_LIBSSL(int, SSL_connect, (SSL* a0), (a0))
VT_LIBSSL(long, SSL_ctrl, (SSL* a0, int a1, long a2, void* a3), (a0, a1, a2, a3))
VT_LIBSSL(void, SSL_free, (SSL* a0), (a0))
VT_LIBSSL(int, SSL_get_error, (const SSL* a0, int a1), (a0, a1))
VT_LIBSSL(void*, SSL_get_ex_data, (const SSL* a0, int a1), (a0, a1))
VT_LIBSSL(int, SSL_get_ex_data_X509_STORE_CTX_idx, (), ())
VT_LIBSSL(int, SSL_get_shutdown, (const SSL* a0), (a0))
VT_LIBSSL(SSL_verify_cb, SSL_get_verify_callback, (const SSL* a0), (a0))
VT_LIBSSL(int, SSL_get_verify_mode, (const SSL* a0), (a0))
VT_LIBSSL(long, SSL_get_verify_result, (const SSL* a0), (a0))
VT_LIBSSL(SSL*, SSL_new, (SSL_CTX* a0), (a0))
VT_LIBSSL(int, SSL_read, (SSL* a0, void* a1, int a2), (a0, a1, a2))
VT_LIBSSL(void, SSL_set_bio, (SSL* a0, BIO* a1, BIO* a2), (a0, a1, a2))
VT_LIBSSL(int, SSL_set_ex_data, (SSL* a0, int a1, void* a2), (a0, a1, a2))
VT_LIBSSL(void, SSL_set_verify, (SSL* a0, int a1, SSL_verify_cb a2), (a0, a1, a2))
VT_LIBSSL(int, SSL_write, (SSL* a0, const void* a1, int a2), (a0, a1, a2))
VT_LIBSSL(const SSL_METHOD*, TLS_client_method, (), ())
VT_LIBSSL(const SSL_METHOD*, TLS_method, (), ())
VT_LIBSSL(const SSL_METHOD*, TLS_server_method, (), ())
// clang-format on

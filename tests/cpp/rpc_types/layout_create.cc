// Create, build, restore, switch and upload messages, written from their
// request schemas. Fields the schemas leave unnamed carry names of ours.
#include "rpc_types/declared_names.h"

namespace ze::rpc::testing {

// Each row names a type and then gives its kind, a variant or a field; a field row has the name,
// slot number, type and whether it is required. Slot numbers are wire positions, so gaps stay
// open: build_commit::Request goes from 5 to 8 and skips 11. Fields of a variant count from 0
// again, as in `File.file 0` and `Chunks.refs 0`. The text starts with a line break, and blank
// lines separate the types. The included header must declare this constant extern, since a const
// at namespace scope would otherwise be private to its source file.
const std::string_view kCreateLayout = R"(
ze_rpc::ops::vm::build_commit::Request | struct Request fields
ze_rpc::ops::vm::build_commit::Request | image 0 string required
ze_rpc::ops::vm::build_commit::Request | region 1 string required
ze_rpc::ops::vm::build_commit::Request | name 2 string optional
ze_rpc::ops::vm::build_commit::Request | env 3 map<string,string> required
ze_rpc::ops::vm::build_commit::Request | l7_proxy_ports 4 list<u16> required
ze_rpc::ops::vm::build_commit::Request | ipv4 5 bool required
ze_rpc::ops::vm::build_commit::Request | aux_id 8 uuid optional
ze_rpc::ops::vm::build_commit::Request | aux_id2 9 uuid optional
ze_rpc::ops::vm::build_commit::Request | aux_text 10 string optional
ze_rpc::ops::vm::build_commit::Request | secrets 12 list<ze_rpc::SecretMount> required
ze_rpc::ops::vm::build_commit::Request | aux_flag 13 bool required
ze_rpc::ops::vm::build_commit::Request | groups 14 list<string> required
ze_rpc::ops::vm::build_commit::Request | aux_choice 15 ze_rpc::ops::vm::build_commit::AuxChoice required
ze_rpc::ops::vm::build_commit::Request | idempotency_key 16 string optional
ze_rpc::ops::vm::build_commit::Request | ready_wait_ms 17 u64 optional

ze_rpc::ops::vm::build_commit::AuxChoice | enum AuxChoice strict
ze_rpc::ops::vm::build_commit::AuxChoice | variant First 0
ze_rpc::ops::vm::build_commit::AuxChoice | variant Second 1

ze_rpc::SecretMount | struct SecretMount fields
ze_rpc::SecretMount | secret 0 string required
ze_rpc::SecretMount | target 1 ze_rpc::SecretTarget required

ze_rpc::SecretTarget | struct SecretTarget fields
ze_rpc::SecretTarget | target 0 string required
ze_rpc::SecretTarget | inject_as 1 ze_rpc::SecretInjection required
ze_rpc::SecretTarget | aux_text 2 string optional
ze_rpc::SecretTarget | aux_number 3 u32 optional

ze_rpc::ops::template::create::Request | struct Request fields
ze_rpc::ops::template::create::Request | spec 0 ze_rpc::ops::vm::build_commit::Request required
ze_rpc::ops::template::create::Request | source_ref 1 string required
ze_rpc::ops::template::create::Request | pinned_ref 2 string required
ze_rpc::ops::template::create::Request | rev 3 string required
ze_rpc::ops::template::create::Request | attr 4 string optional
ze_rpc::ops::template::create::Request | installable 5 string required
ze_rpc::ops::template::create::Request | aux_env 6 ze_rpc::EnvVar optional
ze_rpc::ops::template::create::Request | aux_flag 7 bool required

ze_rpc::ops::vm::vcs::restore::Request | struct Request fields
ze_rpc::ops::vm::vcs::restore::Request | snapshot_id 0 uuid required
ze_rpc::ops::vm::vcs::restore::Request | name 1 string optional
ze_rpc::ops::vm::vcs::restore::Request | aux_text 2 string optional
ze_rpc::ops::vm::vcs::restore::Request | aux_text2 3 string optional

ze_rpc::ops::vm::switch::Request | struct Request fields
ze_rpc::ops::vm::switch::Request | vm_id 0 uuid required
ze_rpc::ops::vm::switch::Request | source_id 1 uuid required
ze_rpc::ops::vm::switch::Request | workdir 2 path required
ze_rpc::ops::vm::switch::Request | installable 3 string required
ze_rpc::ops::vm::switch::Request | override_inputs 4 list<ze_rpc::OverrideInput> required
ze_rpc::ops::vm::switch::Request | provenance 5 ze_rpc::SourceProvenance optional
ze_rpc::ops::vm::switch::Request | extra_var 6 ze_rpc::EnvVar optional

ze_rpc::OverrideInput | struct OverrideInput fields
ze_rpc::OverrideInput | name 0 string required
ze_rpc::OverrideInput | path 1 path required

ze_rpc::session::switch::Request | struct Request fields
ze_rpc::session::switch::Request | vm_id 0 uuid required
ze_rpc::session::switch::Request | system 1 string required
ze_rpc::session::switch::Request | flag 2 bool optional

ze_rpc::ops::vm::fs::write_bytes::Request | struct Request fields
ze_rpc::ops::vm::fs::write_bytes::Request | vm_id 0 uuid required
ze_rpc::ops::vm::fs::write_bytes::Request | path 1 path required
ze_rpc::ops::vm::fs::write_bytes::Request | mode 2 u32 optional
ze_rpc::ops::vm::fs::write_bytes::Request | size 3 u64 required
ze_rpc::ops::vm::fs::write_bytes::Request | chunks 4 list<ze_rpc::WriteChunk> required

ze_rpc::WriteChunk | struct WriteChunk fields
ze_rpc::WriteChunk | offset 0 u64 required
ze_rpc::WriteChunk | length 1 u64 required
ze_rpc::WriteChunk | hash 2 bytes32 required

ze_rpc::cas::ingest::Request | struct Request fields
ze_rpc::cas::ingest::Request | region 0 string required

ze_rpc::UploadFrame | enum UploadFrame strict
ze_rpc::UploadFrame | variant File 0
ze_rpc::UploadFrame | File.file 0 ze_rpc::UploadFile required
ze_rpc::UploadFrame | variant Chunks 1
ze_rpc::UploadFrame | Chunks.refs 0 ze_rpc::UploadRefs required
ze_rpc::UploadFrame | variant End 2
ze_rpc::UploadFrame | End.done 0 ze_rpc::UploadDone required

ze_rpc::UploadFile | struct UploadFile fields
ze_rpc::UploadFile | path 0 string required
ze_rpc::UploadFile | mode 1 u32 required
ze_rpc::UploadFile | link_target 2 string optional

ze_rpc::UploadRefs | struct UploadRefs fields
ze_rpc::UploadRefs | refs 0 list<ze_rpc::ChunkRef> required

ze_rpc::ChunkRef | struct ChunkRef fields
ze_rpc::ChunkRef | sequence 0 u64 required
ze_rpc::ChunkRef | offset 1 u64 required
ze_rpc::ChunkRef | length 2 u64 required
ze_rpc::ChunkRef | hash 3 bytes32 required

ze_rpc::UploadDone | struct UploadDone fields
ze_rpc::UploadDone | total_bytes 0 u64 required
ze_rpc::UploadDone | file_count 1 u64 required

ze_rpc::ChunkBody | struct ChunkBody fields
ze_rpc::ChunkBody | sequence 0 u64 required
ze_rpc::ChunkBody | data 1 bytes required

ze_rpc::ShellControl | enum ShellControl strict
ze_rpc::ShellControl | variant Resize 0
ze_rpc::ShellControl | Resize.cols 0 u16 required
ze_rpc::ShellControl | Resize.rows 1 u16 required
ze_rpc::ShellControl | variant Close 1
)";

}  // namespace ze::rpc::testing

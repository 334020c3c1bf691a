/*
 * Holds the fixed table of region ids and labels, built on the first call and shared by reference
 * with every caller afterwards.
 */
#include "internal/prompt/regions.h"

namespace vok::prompt {

const std::vector<Option>& RegionTable() {
  // Order matters when the table is given to Prompter::Choose, which numbers entries from 1:
  // answering 3 returns "zn-north-2", the id and not its label.
  static const std::vector<Option> table = {
      {"zn-east-1", "华东1（青岚）"},        {"zn-east-2", "华东2（澄海）"},
      {"zn-north-2", "华北2（燕山）"},       {"zn-south-1", "华南1（南湾）"},
      {"zn-south-3", "华南3（珠屿）"},       {"zn-north-6", "华北6（朔原）"},
      {"zn-northwest-2", "西北2（河西）"},   {"zn-harbour", "南港"},
      {"ap-northeast-1", "东北亚1（北岬）"}, {"ap-northeast-2", "东北亚2（汉滨）"},
      {"ap-southeast-1", "东南亚1"},         {"ap-southeast-3", "东南亚3（棕榈湾）"},
      {"ap-southeast-5", "东南亚5（千岛）"}, {"ap-southeast-8", "东南亚8（南岬）"},
      {"us-east-1", "美东1（橡树谷）"},      {"us-southeast-1", "美东南1（桃林）"},
      {"us-west-1", "美西1（湾区）"},        {"eu-central-1", "欧洲中部1（莱茵）"},
      {"me-east-1", "中东1（沙湾）"},        {"zn-east-2-finance-1", "华东2 金融云"},
  };
  return table;
}

}  // namespace vok::prompt

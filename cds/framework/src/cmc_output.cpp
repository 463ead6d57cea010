// Registration of the cmc texts with the DCE message facility.
#include "cmc_output.h"

#include <cds/cmc_texts.h>

#include <cstdio>
#include <vector>

void cmc_register_table()
{
    // the facility copies the rows
    std::vector<dce_msg_table_t> rows;
    rows.reserve(cmc__table_size);
    for (size_t i = 0; i < cmc__table_size; i++)
        rows.push_back({cmc__table[i].id, cmc__table[i].text});
    unsigned32 status = 0;
    dce_msg_define_msg_table(rows.data(), static_cast<unsigned32>(rows.size()), &status);
    // the family's translations live in the catalogue cellsave uses too
    dce_msg_define_cat_name(cmc__table[0].id, cmc_catalogue_name);
    if (status != msg_s_ok)
        fprintf(stderr, "Warning Cannot register cmc_table as an incore message table 0x%lx\n",
                static_cast<unsigned long>(status));
}

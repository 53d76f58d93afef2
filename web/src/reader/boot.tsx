import "../styles/global.css";
import { createRoot } from "react-dom/client";

createRoot(document.getElementById("root")!).render(
  <main className="zb">
    <h1>Zolva Dediv Reader</h1>
  </main>,
);
